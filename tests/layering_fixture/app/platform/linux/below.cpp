#include "island/config.h"
