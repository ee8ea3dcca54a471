/*
 * Registers the embedded services images with Qt's resource system.
 */
#include "servicesresources.h"

#include <QtGlobal>

void initServicesResources()
{
    Q_INIT_RESOURCE(services);
}
