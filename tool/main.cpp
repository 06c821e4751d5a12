#include "tool/benchtool.h"

int main(int argc, char** argv) { return static_cast<int>(benchtool_main(argc, argv)); }
