/* The context managers whose `with` (or `async with`) block a running frame is inside
   (compat.hpp, `entered_exits`). 3.11 keeps the bound `__exit__` (`__aexit__`) of such a block on
   the frame's evaluation stack, just below the depth that the block's handler in the exception
   table names; a running frame does not publish how deep its stack is, so the blocks it is inside
   are found as the interpreter would find them if the instruction it runs raised: the handler
   that covers that instruction, then the one that covers that handler, and so on outward. A
   handler that begins `PUSH_EXC_INFO`, `WITH_EXCEPT_START` is a `with` block's. In C, because
   the frame's layout is in the interpreter's internal headers, which are C. */
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>
#include <internal/pycore_code.h>
#include <internal/pycore_frame.h>
#include <opcode.h>

/* One number of the exception table: six bits a byte, the seventh set while more follow. */
static const unsigned char *read_number(const unsigned char *at, const unsigned char *end,
                                        int *value)
{
    if (at >= end)
        return NULL;
    unsigned int byte = *at++;
    int result = byte & 63;
    while (byte & 64) {
        if (at >= end)
            return NULL;
        byte = *at++;
        result = (result << 6) | (byte & 63);
    }
    *value = result;
    return at;
}

/* The handler of the entry that covers the instruction at `index`, with the stack depth it
   keeps; 0 when no entry covers it (or the table does not read as this build expects). */
static int handler_of(PyCodeObject *code, int index, int *handler, int *depth)
{
    PyObject *table = code->co_exceptiontable;
    if (table == NULL || !PyBytes_Check(table))
        return 0;
    const unsigned char *at = (const unsigned char *)PyBytes_AS_STRING(table);
    const unsigned char *end = at + PyBytes_GET_SIZE(table);
    while (at != NULL && at < end) {
        int start, size, target, depth_and_lasti;
        at = read_number(at, end, &start);
        if (at == NULL || start > index)
            return 0;
        at = read_number(at, end, &size);
        if (at != NULL)
            at = read_number(at, end, &target);
        if (at != NULL)
            at = read_number(at, end, &depth_and_lasti);
        if (at == NULL)
            return 0;
        if (start + size > index) {
            *handler = target;
            *depth = depth_and_lasti >> 1;
            return 1;
        }
    }
    return 0;
}

PyObject *tolcore_compat_entered_exits(PyObject *frame_object)
{
    PyObject *found = PyList_New(0);
    if (found == NULL || !PyFrame_Check(frame_object))
        return found;
    _PyInterpreterFrame *frame = ((PyFrameObject *)frame_object)->f_frame;
    if (frame == NULL || frame->owner == FRAME_OWNED_BY_FRAME_OBJECT ||
        _PyFrame_IsIncomplete(frame))
        return found;
    PyCodeObject *code = frame->f_code;
    const _Py_CODEUNIT *instructions = _PyCode_CODE(code);
    const int length = (int)Py_SIZE(code);
    int index = _PyInterpreterFrame_LASTI(frame);
    int handler, depth;
    /* Each handler lies after the code it covers: the walk goes forward and ends. */
    while (index >= 0 && index < length && handler_of(code, index, &handler, &depth) &&
           handler > index && handler + 1 < length) {
        if (_Py_OPCODE(instructions[handler]) == PUSH_EXC_INFO &&
            _Py_OPCODE(instructions[handler + 1]) == WITH_EXCEPT_START && depth >= 1 &&
            depth <= code->co_stacksize) {
            PyObject *exit = frame->localsplus[code->co_nlocalsplus + depth - 1];
            if (exit != NULL && PyList_Append(found, exit) < 0) {
                Py_DECREF(found);
                return NULL;
            }
        }
        index = handler;
    }
    return found;
}
