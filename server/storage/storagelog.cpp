/*
 * Defines the category once; other files reach it through the header's declaration.
 */
#include "storagelog.h"

Q_LOGGING_CATEGORY(lcStorage, "kelvarix.storage")
