// tavrin: the debugger's executable.
#include "app/appmain.h"

int main(int argc, char** argv) { return APP_Run(argc, argv); }
