// The one application object, made before the program's start runs.
#include "app/updater_app.h"

CUpdaterApp theApp;
