#include "lib/start.hpp"

int main(int argc, char** argv) { return quib::lib::run_launcher(argc, argv); }
