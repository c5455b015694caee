// Process entry; the program itself lives in lib/.
int main() { return 0; }
