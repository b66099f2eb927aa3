// The tovel entry: start-up does the rest.
#include "launch.h"

int main(int argc, char** argv) { return tovel::launch(argc, argv); }
