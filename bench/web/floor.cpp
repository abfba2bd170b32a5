// The floor of the page's start: an emscripten program that does nothing.
int main() { return 0; }
