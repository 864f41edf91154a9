// The entry of a benchmark whose code uses the program's own headers: their
// namespace is named main, like the folder, so int main stands in a file apart.
int BenchMain(int argc, char** argv);

int main(int argc, char** argv) { return BenchMain(argc, argv); }
