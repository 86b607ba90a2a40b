// PLACEHOLDER: replaced by the ondara tool.
int main() { return 0; }
