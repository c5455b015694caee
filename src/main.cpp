// Process entry; the program itself lives in lib/.
#include "app/app.h"

int main() { velomark::run(); }
