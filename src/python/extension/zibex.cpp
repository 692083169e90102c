// The extension module's only export.
#include "python/python_api.h"
#include "python/python_module.h"

PyMODINIT_FUNC PyInit_zibex() { return zbx::InitPythonModule(); }
