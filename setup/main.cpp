// tovel-setup: installs, updates and uninstalls Tovel.
#include "setup/program.h"

int main(int argc, char** argv) { return tovel::setup::run(argc, argv); }
