#include "platform/desktop.h"
#include "core/log.h"
