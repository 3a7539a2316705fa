// Program entry.
#include "ui/demarrage.h"

// Hands the arguments over and returns the result as exit status.
int main(int argc, char** argv) {
    return lancerProgramme(argc, argv);
}
