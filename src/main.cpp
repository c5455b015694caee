// Process entry; the program itself lives in lib/.
#include "lib/app.h"

int main() { velomark::run(); }
