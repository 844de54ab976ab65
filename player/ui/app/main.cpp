// The player program.
#include "PlayerApp.h"

int main(int argc, char** argv) { return playerui::RunPlayer(argc, argv); }
