#pragma once
// The CPython interface, included first wherever the binding meets the interpreter.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>
