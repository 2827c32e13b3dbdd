/* The interpreter's audit hooks (compat.hpp, `audit_hooks`, `remove_audit_hook`):
   `sys.addaudithook` appends each hook to a list of the interpreter's state, and its own surface
   neither lists them nor takes one out. In C, because the interpreter's internal headers are C. A
   state that does not look as the build expects (a list that is not one) lists nothing and
   removes nothing. */
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>
#include <internal/pycore_interp.h>
#include <internal/pycore_pystate.h>

static PyObject *hook_list(void)
{
    PyObject *hooks = _PyInterpreterState_GET()->audit_hooks;
    return hooks != NULL && PyList_CheckExact(hooks) ? hooks : NULL;
}

PyObject *tolcore_compat_audit_hooks(void)
{
    PyObject *hooks = hook_list();
    if (hooks == NULL)
        return PyList_New(0);
    return PyList_GetSlice(hooks, 0, PyList_GET_SIZE(hooks));
}

int tolcore_compat_remove_audit_hook(PyObject *hook)
{
    PyObject *hooks = hook_list();
    for (Py_ssize_t i = hooks == NULL ? 0 : PyList_GET_SIZE(hooks); i-- > 0;) {
        if (PyList_GET_ITEM(hooks, i) != hook)
            continue;
        /* The interpreter iterates the list while it calls the hooks: a deletion keeps it a
           list, and the one the event is at goes on with the next. */
        if (PyList_SetSlice(hooks, i, i + 1, NULL) < 0)
            return -1;
        return 1;
    }
    return 0;
}
