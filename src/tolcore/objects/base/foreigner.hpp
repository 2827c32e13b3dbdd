// The kind of a module-level name whose value the module does not define itself: the source
// binds it with a from-import, or has no symbol of that name at all (a function defined in a
// block that the source model leaves out, such as an `else` branch or a `for` loop).
#pragma once

#include <functional>
#include <vector>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/node.hpp"

namespace tolcore::objects {

// What binds a name in its module's table: no symbol (a statement the model leaves out), an
// import, or a definition of the module's own.
enum class Binder { none, import, other };

class Foreigner : public Object {
public:
    using Object::Object;
    py::object public_view() const override;
    Equality equals(const BaseObject& other) const override;  // field-wise
    // An import binds the very object that its module holds: another object is another import
    // (two functions of equal attributes are two functions).
    bool same_value(const BaseObject& other) const override;
    // A name that a statement binds outside the model's reach (`with ... as s`, a `for` target),
    // and a fallback definition beside an import, keep their values while their statements are
    // unchanged, as a variable does; a from-import follows the value its module holds.
    Actions compare(const NodePtr& new_obj) override;
    // A global that the program made itself (`global CONN` in a function, with no statement of
    // the module binding `CONN`) was not removed by the save that the new text lacks it: it stays.
    Actions delete_actions() override;
    // A plain function that the new source made is bound over the live module's globals
    // (live_functions.hpp); any other value as Object binds it.
    void reclass_instance(Container& container) override;

private:
    // No symbol of the module's table binds the name: a statement the model leaves out does, or
    // the program's own code.
    bool outside_the_model() const;
    // The value is a class or function of the module's own, bound beside an import of its name
    // (the fallback in `try: from fast import Parser` / `except ImportError: class Parser:`):
    // kept while its statements are unchanged, as the module's own definitions are.
    bool defined_by_its_module() const;
    Binder binder() const;
};

// Foreigner.Update: the new value bound in place of the old one; where both are functions of the
// module's own (a factory that a loop or an `else` branch defines, edited), the functions that
// the old one made before the save (the callbacks it returned) take the new code of their
// definitions, as those of a changed function of the model do.
class ForeignerUpdate : public ObjectUpdate {
public:
    using ObjectUpdate::ObjectUpdate;
    void execute(py::list actions) override;
    void rollback() override;

private:
    std::function<void()> restore_made_;
};

// Foreigner.Move: a function or class of the module's own that such a statement defines (an
// `elif` or `else` branch, a loop, a `match` case), kept with its unchanged statements, whose
// text a save only moved to other lines: the live functions it is or holds (the function a
// wrapper holds, a class's methods and property accessors) take the code of their new lines,
// so that their tracebacks name the lines of the saved file; the rollback gives them their code
// back. They stay the same objects, which rebinds nothing.
class ForeignerMove : public ObjectUpdate {
public:
    using ObjectUpdate::ObjectUpdate;
    void post_init() override;
    py::object replaced_code() const override;
    void execute(py::list actions) override;
    void rollback() override;

private:
    struct Moved {
        py::object function, old_code, new_code;
    };
    std::vector<Moved> moved_;
};

Kind& foreigner_kind();

// The module kind that foreign names sit in: the module model's (through the seam).
Kind& module_kind();

}  // namespace tolcore::objects
