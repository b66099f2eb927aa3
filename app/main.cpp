// The tovel entry: start-up does the rest.
#include "startup/run.h"

int main(int argc, char** argv) { tovel::startup::run(argc, argv); }
