#pragma once

// Registers the images the services window embeds; the resources live in a static library, so
// the program and the window tests call this once before showing anything.
void initServicesResources();
