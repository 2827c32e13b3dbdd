// Interpreter-version details of code objects (and, as they are needed, of frames, of the
// interpreter lock and of module look-ups), kept in one place so that serving another interpreter
// version changes this header only (and compat_lock.c, compat_atexit.c and compat_process_hooks.c,
// which reach the lock, the exit handlers and the audit, fork and codec hooks in C,
// compat_frames.c, which reads a running frame's evaluation stack, and compat_context.c, which
// sets variables in another thread's context).
#pragma once

#include <pybind11/pybind11.h>

#include <frameobject.h>
#include <opcode.h>
#include <structmember.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#if PY_VERSION_HEX < 0x030B0000 || PY_VERSION_HEX >= 0x030C0000
#error "tolcore is built for CPython 3.11"
#endif

extern "C" int tolcore_compat_wake_lock_waiters(unsigned long interval);
extern "C" int tolcore_compat_quicken_lock(unsigned long interval);
extern "C" void tolcore_compat_end_quickening(void);
extern "C" void tolcore_compat_engine_spans(int alive);
extern "C" PyObject* tolcore_compat_exit_callbacks(void);
extern "C" int tolcore_compat_remove_exit_callback(PyObject* func, PyObject* args);
extern "C" int tolcore_compat_replace_exit_callback(PyObject* func, PyObject* args,
                                                    PyObject* new_func, PyObject* new_args,
                                                    PyObject* new_kwargs);
extern "C" PyObject* tolcore_compat_process_hooks(int kind);
extern "C" int tolcore_compat_remove_process_hook(int kind, PyObject* hook);
extern "C" void tolcore_compat_clear_codec_cache(void);
extern "C" PyObject* tolcore_compat_entered_exits(PyObject* frame);
extern "C" int tolcore_compat_set_in_thread_context(PyObject* context, unsigned long thread_id,
                                                    PyObject* pairs);

namespace tolcore::compat {

// `pickle.HIGHEST_PROTOCOL`, known without importing pickle's Python module.
inline constexpr int kHighestPickleProtocol = 5;

// The fields of a code object in the positional order of the 3.11 code-object constructor;
// every one of them is also a keyword of `code.replace`.
inline constexpr std::array<const char*, 18> kCodeFields = {
    "co_argcount",  "co_posonlyargcount", "co_kwonlyargcount", "co_nlocals",
    "co_stacksize", "co_flags",           "co_code",           "co_consts",
    "co_names",     "co_varnames",        "co_filename",       "co_name",
    "co_qualname",  "co_firstlineno",     "co_linetable",      "co_exceptiontable",
    "co_freevars",  "co_cellvars",
};

// The line table: `co_lnotab` is only a read-only view of it on 3.11.
inline constexpr const char* kLineTableAttr = "co_linetable";

// A type's own namespace (the mapping behind `cls.__dict__`), borrowed.
inline PyObject* type_dict(PyTypeObject* type) {
    return type->tp_dict;
}
inline PyObject* type_dict(pybind11::handle type) {
    return type_dict(reinterpret_cast<PyTypeObject*>(type.ptr()));
}

// The version tag the interpreter's attribute cache uses for `type`; 0 when it has none.
// It changes whenever the type or one of its bases is modified, so a lookup remembered with
// it stays valid while the tag is the same.
inline unsigned int type_version_tag(PyTypeObject* type) {
    return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
}

// A type's method resolution order (the tuple behind `cls.__mro__`), borrowed; null while the
// type is not ready.
inline PyObject* type_mro(PyTypeObject* type) {
    return type->tp_mro;
}

// The item array of a list, valid until the list is next resized.
inline PyObject** list_items(PyObject* list) {
    return reinterpret_cast<PyListObject*>(list)->ob_item;
}

// Compiles the source text of a module (bytes, read as a file's by their coding declaration,
// or str) as `compile(source, filename, "exec", dont_inherit=True)` does, through the compiler's
// own entry: the built-in first asks whether its source is a syntax tree, which makes the
// interpreter's syntax-tree classes, a few hundred kilobytes, when nothing has made them yet.
// A new reference, or null with the Python error set; the NUL character is the built-in's
// ValueError on 3.11.
inline PyObject* compile_module_text(PyObject* source, PyObject* filename) {
    PyCompilerFlags flags = _PyCompilerFlags_INIT;
    flags.cf_flags = PyCF_SOURCE_IS_UTF8;
    const char* text = nullptr;
    Py_ssize_t size = 0;
    if (PyUnicode_Check(source)) {
        text = PyUnicode_AsUTF8AndSize(source, &size);
        if (!text) return nullptr;
        flags.cf_flags |= PyCF_IGNORE_COOKIE;
    } else {
        text = PyBytes_AS_STRING(source);
        size = PyBytes_GET_SIZE(source);
    }
    if (static_cast<Py_ssize_t>(std::strlen(text)) != size) {
        PyErr_SetString(PyExc_ValueError, "source code string cannot contain null bytes");
        return nullptr;
    }
    return Py_CompileStringObject(text, filename, Py_file_input, &flags, -1);
}

// A code object's file name, borrowed (it lives as long as the code object).
inline PyObject* code_filename(PyCodeObject* code) {
    return code->co_filename;
}

// Whether `module` is being run by an import under way (its spec's `_initializing` flag), asked
// without raising: 3.11's own check, in PyImport_GetModule, raises and clears an AttributeError
// for every module made before the import system (sys, builtins), whose specs have no such
// flag. -1 with the Python error set when a look-up fails otherwise.
inline int module_is_initializing(PyObject* module) {
    static PyObject* const spec_name = PyUnicode_InternFromString("__spec__");
    static PyObject* const flag_name = PyUnicode_InternFromString("_initializing");
    PyObject* spec = nullptr;
    if (_PyObject_LookupAttr(module, spec_name, &spec) < 0) return -1;
    if (!spec) return 0;
    PyObject* flag = nullptr;
    int found = _PyObject_LookupAttr(spec, flag_name, &flag);
    Py_DECREF(spec);
    if (found <= 0) return found;
    int initializing = PyObject_IsTrue(flag);
    Py_DECREF(flag);
    return initializing;
}

// The name that a failed from-import (`from pkg import extra`) did not find in the module its
// ImportError names (`name`): 3.11 gives it only in the message the import system writes,
// "cannot import name 'extra' from 'pkg' (...)" (3.12 adds `name_from`). Empty for any other
// ImportError, or a message of another form.
inline std::string missing_from_import_name(pybind11::handle error) {
    pybind11::object message = pybind11::getattr(error, "msg", pybind11::none());
    if (!PyUnicode_Check(message.ptr())) return {};
    const std::string text = pybind11::cast<std::string>(message);
    constexpr std::string_view lead = "cannot import name '";
    if (text.compare(0, lead.size(), lead) != 0) return {};
    const size_t end = text.find('\'', lead.size());
    if (end == std::string::npos || end == lead.size()) return {};
    return text.substr(lead.size(), end - lead.size());
}

// The object's own attribute dictionary, borrowed, or null when it has none (yet). 3.11 keeps
// the dictionary of an instance of a heap class behind a pointer the interpreter finds.
inline PyObject* instance_dict(PyObject* obj) {
    PyObject** slot = _PyObject_GetDictPtr(obj);
    return slot ? *slot : nullptr;
}

// Whether an instance of `type` keeps data in its own memory beside its attribute dictionary and
// its weak-reference list (slots, the fields of a compiled base): 3.11 keeps the dictionary of a
// heap class's instance before the object (a negative `tp_dictoffset`, outside `tp_basicsize`).
inline bool keeps_fixed_fields(PyTypeObject* type) {
    Py_ssize_t size = type->tp_basicsize;
    if (type->tp_dictoffset > 0) size -= static_cast<Py_ssize_t>(sizeof(PyObject*));
    if (type->tp_weaklistoffset > 0) size -= static_cast<Py_ssize_t>(sizeof(PyObject*));
    return size > static_cast<Py_ssize_t>(sizeof(PyObject));
}

// Calls `visit(member)` for each slot (`__slots__`) that the class `type` itself declares: the
// object members of its instances' memory that Python code may write (3.11 lists them in the
// class's `tp_members`, as structmember.h's `T_OBJECT_EX` members), read and written by
// `PyMember_GetOne` and `PyMember_SetOne`.
template <typename Visit>
inline void for_each_slot(PyTypeObject* type, Visit&& visit) {
    for (PyMemberDef* member = type->tp_members; member && member->name; ++member)
        if (member->type == T_OBJECT_EX && !(member->flags & READONLY)) visit(member);
}

// Makes a weak reference compute its hash anew at its next use: it keeps the hash of its object
// from the first time it was asked (3.11's `PyWeakReference.hash`, -1 until then).
inline void forget_weakref_hash(PyObject* ref) {
    reinterpret_cast<PyWeakReference*>(ref)->hash = -1;
}

// Writes the frame's `f_locals` back into its fast locals; a variable whose name is missing
// from `f_locals` becomes unbound. Read `f_locals`, change it, then call this, with no Python
// code in between (3.11 keeps the two apart until this call). Leaves the Python error set on
// failure.
inline void write_back_locals(PyFrameObject* frame) {
    PyFrame_LocalsToFast(frame, 1);
}

// The frame of a generator or coroutine hands a value out and stays alive: its "return" trace
// event comes from a yield (3.11 reports a yield as a return), not from the frame's end. Leaves
// the Python error set and returns false when the code cannot be read.
inline bool frame_is_yielding(PyFrameObject* frame) {
    PyCodeObject* code = PyFrame_GetCode(frame);
    const bool suspendable = code->co_flags & (CO_GENERATOR | CO_COROUTINE | CO_ASYNC_GENERATOR);
    PyObject* bytes = suspendable ? PyCode_GetCode(code) : nullptr;
    Py_DECREF(code);
    if (!bytes) return false;
    const int last = PyFrame_GetLasti(frame);
    const bool yielding = last >= 0 && last < PyBytes_GET_SIZE(bytes) &&
                          static_cast<unsigned char>(PyBytes_AS_STRING(bytes)[last]) == YIELD_VALUE;
    Py_DECREF(bytes);
    return yielding;
}

// A generator, coroutine or asynchronous generator that has not begun to run: its frame holds
// the arguments of its call and nothing of its body has run (3.11's `gi_frame_state` is
// `FRAME_CREATED`, -2, until the first resumption; the three share the head that holds it).
inline bool resumable_not_started(PyObject* obj) {
    if (!PyGen_Check(obj) && !PyCoro_CheckExact(obj) && !PyAsyncGen_CheckExact(obj)) return false;
    return reinterpret_cast<PyGenObject*>(obj)->gi_frame_state == -2;
}

// The code runs as a generator, coroutine or asynchronous generator: its frames outlive a call
// and the interpreter refuses to move them.
inline bool is_resumable_code(PyCodeObject* code) {
    return code->co_flags & (CO_GENERATOR | CO_COROUTINE | CO_ASYNC_GENERATOR);
}

// The dotted name of the definition the code was compiled from, within its module
// (`Outer.Inner.deep`; 3.11 keeps it in the code as `co_qualname`).
inline PyObject* code_qualname(PyCodeObject* code) {
    return code->co_qualname;
}

// While alive, the calling thread runs Python code with none of its Python frames above it, as
// the interpreter's own finalisation runs its atexit handlers: `sys._getframe`, `inspect.stack`,
// a warning's stack level and the traceback that an unraisable error raised without one is given
// find only the frames begun meanwhile, and the code may go as deep as the recursion limit
// lets code that begins below nothing (python3's script reaches 999 calls of 1000). The frames
// stay where they are, and come back when it ends. 3.11 finds the innermost frame through the
// thread's current C frame record, and counts the depth down in `recursion_remaining` (which
// `sys.setrecursionlimit` moves by the limit's change, keeping the depth). On a thread with the
// engine's recursion room it is entered inside a pyutil::ProgramLimit (pyutil/recursion_room.hpp),
// which takes the room back first.
class HiddenCallers {
public:
    HiddenCallers()
        : thread_(PyThreadState_Get()),
          record_(thread_->cframe),
          saved_(record_->current_frame),
          depth_(thread_->recursion_limit - thread_->recursion_remaining) {
        record_->current_frame = nullptr;
        thread_->recursion_remaining += depth_;
    }
    ~HiddenCallers() {
        record_->current_frame = saved_;
        thread_->recursion_remaining -= depth_;
    }
    HiddenCallers(const HiddenCallers&) = delete;
    HiddenCallers& operator=(const HiddenCallers&) = delete;

private:
    PyThreadState* thread_;
    _PyCFrame* record_;
    struct _PyInterpreterFrame* saved_;
    int depth_;  // the calls under way when it began
};

// Moves the calling thread's recursion depth, as the interpreter counts it against the recursion
// limit, by `levels`: a negative move gives the thread that much room above the limit, the
// opposite move takes it back. 3.11 counts the depth down in `recursion_remaining`, and
// `sys.setrecursionlimit` keeps every thread's depth (the limit less what remains) across a
// change of the limit, so a room stays the same size whatever limit the program sets meanwhile.
inline void move_recursion_depth(int levels) {
    PyThreadState_Get()->recursion_remaining -= levels;
}

// The calling thread's trace and profile functions as the interpreter holds them: a C function
// with its object. A tracer written in C sets its own function (cProfile's profiler, whose object
// `sys.getprofile` gives but is not callable), so only both together put it back as it was.
// 3.11 keeps them in the thread state; the objects here are new references.
struct ThreadTracing {
    Py_tracefunc trace = nullptr;
    PyObject* trace_object = nullptr;
    Py_tracefunc profile = nullptr;
    PyObject* profile_object = nullptr;
};

inline ThreadTracing thread_tracing() {
    PyThreadState* thread = PyThreadState_Get();
    return {thread->c_tracefunc, Py_XNewRef(thread->c_traceobj), thread->c_profilefunc,
            Py_XNewRef(thread->c_profileobj)};
}

// Sets both; an audit hook's refusal is named as unraisable, as the interpreter's own call does.
inline void set_thread_tracing(const ThreadTracing& tracing) {
    PyEval_SetTrace(tracing.trace, tracing.trace_object);
    PyEval_SetProfile(tracing.profile, tracing.profile_object);
}

// A thread waiting for the interpreter lock waits for the switch interval that was in force
// when its wait began, then asks the holder to let go (the holder heeds that at its next
// bytecode). Called by the holder right after it set `interval_us`: every waiter wakes, finds
// the lock still taken and waits anew, for that interval, and a request that a waiter made at
// the end of an earlier wait is withdrawn. False, and nothing done, when the lock's state does
// not look as this build expects.
inline bool wake_lock_waiters(unsigned long interval_us) {
    return tolcore_compat_wake_lock_waiters(interval_us) != 0;
}

// A quickening: lowers the switch interval to `interval_us` from a thread that need not hold
// the interpreter lock (nor be known to the interpreter), until `end_quickening`; the waiters
// wait anew for the interval each time it moves. While the engine's own interval spans are
// alive (`engine_spans`) the quickening is suspended: they begin from the program's interval,
// and the quickening lowers it again when the last ends. True if it began (none lasted); an
// interval that short already is left alone.
inline bool quicken_lock(unsigned long interval_us) {
    return tolcore_compat_quicken_lock(interval_us) != 0;
}

// Ends the quickening: the interval it found comes back, unless another was set meanwhile (the
// program's, which stays). From any thread.
inline void end_quickening() {
    tolcore_compat_end_quickening();
}

// Told by the engine's interval spans when the first begins (`alive`) and when the last ends:
// a quickening is suspended between the two.
inline void engine_spans(bool alive) {
    tolcore_compat_engine_spans(alive ? 1 : 0);
}

// The exit handlers registered with atexit, in their order (the last runs first): a new list of
// `(function, arguments, keywords or None)` tuples, whose arguments tuple is the registration's
// own (each registration has one), and so tells two registrations of one function apart.
inline pybind11::list exit_callbacks() {
    PyObject* list = tolcore_compat_exit_callbacks();
    if (!list) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::list>(list);
}

// Removes the one registration of `func` whose arguments tuple is `args` (as exit_callbacks
// gave it), as `atexit.unregister` removes each it matches; false if there is none.
inline bool remove_exit_callback(pybind11::handle func, pybind11::handle args) {
    return tolcore_compat_remove_exit_callback(func.ptr(), args.ptr()) != 0;
}

// Makes the one registration of `func` whose arguments tuple is `args` (as exit_callbacks gave
// it) call `new_func` with `new_args` (a tuple) and `new_kwargs` (a dictionary or None), in its
// place; false if there is none.
inline bool replace_exit_callback(pybind11::handle func, pybind11::handle args,
                                  pybind11::handle new_func, pybind11::handle new_args,
                                  pybind11::handle new_kwargs) {
    return tolcore_compat_replace_exit_callback(func.ptr(), args.ptr(), new_func.ptr(),
                                                new_args.ptr(), new_kwargs.ptr()) != 0;
}

// The lists of hooks that the interpreter keeps for the process: `sys.addaudithook`'s,
// `os.register_at_fork`'s three and `codecs.register`'s search functions.
enum class ProcessHooks : int { audit, before_fork, after_fork_parent, after_fork_child, codecs };

// The hooks of one list, in their order: a new list.
inline pybind11::list process_hooks(ProcessHooks kind) {
    PyObject* list = tolcore_compat_process_hooks(static_cast<int>(kind));
    if (!list) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::list>(list);
}

// The callables that `os.register_at_fork(before=...)` registered, in their order (the last runs
// first): a new list. A registration appends to the interpreter's list.
inline pybind11::list fork_hooks_before() {
    return process_hooks(ProcessHooks::before_fork);
}

// Takes the last entry of `hook` out of one list (a hook that the engine added itself, and takes
// back); false if there is none.
inline bool remove_process_hook(ProcessHooks kind, pybind11::handle hook) {
    int removed = tolcore_compat_remove_process_hook(static_cast<int>(kind), hook.ptr());
    if (removed < 0) throw pybind11::error_already_set();
    return removed != 0;
}

// Empties the interpreter's cache of the codecs its search functions found, so that the next
// look-up of each asks them again.
inline void clear_codec_cache() {
    tolcore_compat_clear_codec_cache();
}

// The hooks that the `readline` module keeps for the process, in the order of its module
// state (3.11's readline.c): the display hook of the matches, the start-up hook, the pre-input
// hook and the completer. Of these the module gives back only the completer.
enum class ReadlineHook : int { completion_display_matches, startup, pre_input, completer };

// The hook that the loaded `readline` module holds in one place: a new reference, or None.
// None, too, where `readline` is not the interpreter's extension module.
inline pybind11::object readline_hook(pybind11::handle readline, ReadlineHook place) {
    if (!PyModule_Check(readline.ptr())) return pybind11::none();
    PyModuleDef* def = PyModule_GetDef(readline.ptr());
    void* state = PyModule_GetState(readline.ptr());
    if (!def || !state || std::strcmp(def->m_name, "readline") != 0 ||
        def->m_size < static_cast<Py_ssize_t>(4 * sizeof(PyObject*)))
        return pybind11::none();
    PyObject* held = static_cast<PyObject**>(state)[static_cast<int>(place)];
    if (!held) return pybind11::none();
    return pybind11::reinterpret_borrow<pybind11::object>(held);
}

// What a suspended generator, coroutine or asynchronous generator refers to: 3.11's traversal of
// one whose frame is not cleared visits its frame's locals and the values on its evaluation
// stack, among them the bound `__aexit__` (or `__exit__`) of each `async with` (or `with`)
// block it is inside. New references, in a list.
inline pybind11::list resumable_referents(PyObject* resumable) {
    pybind11::list found;
    traverseproc traverse = Py_TYPE(resumable)->tp_traverse;
    if (!traverse) return found;
    traverse(
        resumable,
        [](PyObject* item, void* into) {
            return item ? PyList_Append(static_cast<PyObject*>(into), item) : 0;
        },
        found.ptr());
    if (PyErr_Occurred()) throw pybind11::error_already_set();
    return found;
}

// The bound `__exit__` (or `__aexit__`) of each `with` (`async with`) block that a frame of a
// thread, running or waiting in a call, is inside, innermost first: a new list. 3.11 keeps them
// on the frame's evaluation stack, where a running frame does not say how deep it is; the
// exception table's handlers that cover the frame's instruction give the depths (compat_frames.c).
// Call with the interpreter lock held, for a frame that `sys._current_frames()` gave.
inline pybind11::list entered_exits(PyObject* frame) {
    PyObject* list = tolcore_compat_entered_exits(frame);
    if (!list) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::list>(list);
}

// The name under which `asyncio.tasks` keeps the weak set of every task not yet collected, on
// every loop and thread (3.11 holds it there, the C accelerator's own set when that is built).
inline constexpr const char* kAllTasksAttr = "_all_tasks";

// Sets each (ContextVar, value) pair of the list `pairs` in `context`, the context that the
// thread `thread_id` has entered, as `var.set(value)` there would; 1 when set, 0 when `context`
// is no context object, -1 with the error set.
inline int set_in_thread_context(PyObject* context, unsigned long thread_id, PyObject* pairs) {
    return tolcore_compat_set_in_thread_context(context, thread_id, pairs);
}

// The context (of `contextvars`) that the thread `thread_id` runs in: a new reference, or null
// when that thread has none yet or is not known. 3.11 keeps it in the thread state's `context`
// field, which only its own thread changes, with the interpreter lock held; the list of thread
// states changes only under the lock too. Call with the interpreter lock held.
inline PyObject* thread_context(unsigned long thread_id) {
    PyInterpreterState* interpreter = PyThreadState_Get()->interp;
    for (PyThreadState* state = PyInterpreterState_ThreadHead(interpreter); state;
         state = PyThreadState_Next(state))
        if (state->thread_id == thread_id) {
            Py_XINCREF(state->context);
            return state->context;
        }
    return nullptr;
}

}  // namespace tolcore::compat
