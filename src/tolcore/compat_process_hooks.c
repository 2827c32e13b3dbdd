/* The hooks that the interpreter keeps for the process (compat.hpp, `process_hooks`,
   `remove_process_hook`, `clear_codec_cache`): `sys.addaudithook`, `os.register_at_fork` and
   `codecs.register` append to lists of the interpreter's state, and their own surface neither
   lists them nor (but for a codec search function) takes one out. In C, because the
   interpreter's internal headers are C. A state that does not look as the build expects (a list
   that is not one) lists nothing and removes nothing. */
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>
#include <internal/pycore_interp.h>
#include <internal/pycore_pystate.h>

/* The list of one kind (the order of compat.hpp's ProcessHooks), or NULL. */
static PyObject *hook_list(int kind)
{
    PyInterpreterState *interp = _PyInterpreterState_GET();
    PyObject *hooks = NULL;
    switch (kind) {
    case 0: hooks = interp->audit_hooks; break;
    case 1: hooks = interp->before_forkers; break;
    case 2: hooks = interp->after_forkers_parent; break;
    case 3: hooks = interp->after_forkers_child; break;
    case 4: hooks = interp->codec_search_path; break;
    default: break;
    }
    return hooks != NULL && PyList_CheckExact(hooks) ? hooks : NULL;
}

PyObject *tolcore_compat_process_hooks(int kind)
{
    PyObject *hooks = hook_list(kind);
    if (hooks == NULL)
        return PyList_New(0);
    return PyList_GetSlice(hooks, 0, PyList_GET_SIZE(hooks));
}

int tolcore_compat_remove_process_hook(int kind, PyObject *hook)
{
    PyObject *hooks = hook_list(kind);
    for (Py_ssize_t i = hooks == NULL ? 0 : PyList_GET_SIZE(hooks); i-- > 0;) {
        if (PyList_GET_ITEM(hooks, i) != hook)
            continue;
        /* The interpreter iterates the list while it calls the hooks: a deletion keeps it a
           list, and the one the call is at goes on with the next. */
        if (PyList_SetSlice(hooks, i, i + 1, NULL) < 0)
            return -1;
        return 1;
    }
    return 0;
}

void tolcore_compat_clear_codec_cache(void)
{
    PyObject *cache = _PyInterpreterState_GET()->codec_search_cache;
    if (cache != NULL && PyDict_CheckExact(cache))
        PyDict_Clear(cache);
}
