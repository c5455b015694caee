// Process entry; the program itself is the folders of src/, started by run() in app/.
#include "app/app.h"

int main() { velomark::run(); }
