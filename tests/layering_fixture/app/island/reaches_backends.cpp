#include "platform/linux/pipe.h"
#include <shell/gtk/gtk_shell.h>
#include "../platform/x11/desktop.h"
#include "platform/pipe.h"
