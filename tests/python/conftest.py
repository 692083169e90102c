import os
import site
import sysconfig

import zibex

# The tests run against the module that pip installed, never a build tree.
_installed = {os.path.realpath(p) for p in [sysconfig.get_paths()["platlib"], *site.getsitepackages()]}
if os.path.realpath(os.path.dirname(zibex.__file__)) not in _installed:
    raise RuntimeError("zibex is not the installed module: %s" % zibex.__file__)
