#include "launcher/start.hpp"

int main(int argc, char** argv) { return quib::launcher::run_launcher(argc, argv); }
