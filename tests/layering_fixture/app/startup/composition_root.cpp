#include "shell/gtk/gtk_shell.h"
#include "platform/linux/pipe.h"
