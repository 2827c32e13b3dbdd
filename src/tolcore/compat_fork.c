/* The interpreter's fork hooks (compat.hpp, `fork_hooks_before`): `os.register_at_fork` keeps
   them in lists of the interpreter's state, and its own surface does not list them. In C, because
   the interpreter's internal headers are C. A state that does not look as the build expects (a
   list that is not one) lists nothing. */
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>
#include <internal/pycore_interp.h>
#include <internal/pycore_pystate.h>

PyObject *tolcore_compat_fork_hooks_before(void)
{
    PyObject *hooks = _PyInterpreterState_GET()->before_forkers;
    if (hooks == NULL || !PyList_CheckExact(hooks))
        return PyList_New(0);
    return PyList_GetSlice(hooks, 0, PyList_GET_SIZE(hooks));
}
