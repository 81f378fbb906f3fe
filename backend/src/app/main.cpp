// The application without its window, for builds made without the Qt shell.
#include <cstdio>

#include "app/setup.hpp"

int main() {
  auto state = zembrol::setup_state();
  std::fprintf(stderr, "Cette version de Zembrol a été construite sans fenêtre.\n");
  return 1;
}
