#include "cli/dispatcher.h"

int main(int argc, char** argv) { return dz::cli::Main(argc, argv); }
