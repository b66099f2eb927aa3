#pragma once
#include "core/log.h"
#include "platform/files.h"
#include "island/config.h"
  #  include "startup/app.h"
