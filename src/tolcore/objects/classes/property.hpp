// The property kinds: `Property`, a container for a property object in a class (a `property`,
// or a `types.DynamicClassAttribute` such as `enum.property`), whose children
// are the nodes of its accessors: `PropertyGet` ("fget"), and `PropertySet` ("fset") and
// `PropertyDel` ("fdel") when it has them, with their common base `PropertyMethod`.
//
// A changed accessor body goes into the live accessor function, so the property on the class
// stays. An accessor that a decorator of the program wrapped (`@property` over a function that
// `functools.wraps` made, or a decorator of its own that returns `property(lambda self:
// fn(self))`) hides the definition: its body's edits go into the function inside the wrapper,
// which the wrapper calls, and the wrapper stays. A property object cannot change otherwise: when
// an accessor is added or removed, or must be made anew (its decorators changed, or it gained or
// lost free variables), the property on the live class is rebuilt from the property the class holds
// at that moment (so several such changes in one save all apply), of the same type and with the
// same documentation, and the rollback puts the previous property object back. A property that only
// the new source has is made anew for the live class, as a new method is.
#pragma once

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/classes/method.hpp"

namespace tolcore::objects {

class Property : public SymbolicContainer {
public:
    using SymbolicContainer::SymbolicContainer;

    // The accessor nodes, also held in `children` (set by process).
    NodePtr getter, setter, deleter;

    void process() override;
    NodePtr make_getter();
    NodePtr make_setter();
    NodePtr make_deleter();
    ContainerPtr owner_class() const { return parent(); }
    Actions compare(const NodePtr& new_obj) override;
    py::object public_view() const override;
};

class PropertyMethod : public Method {
public:
    using Method::Method;
    ContainerPtr owner_class() const override;
    // The definition inside the accessor's wrapper, found within the lines of the accessor's
    // definition (or of the class member of the property's name); the accessor itself when it
    // hides none, or when those lines are not known.
    py::object get_function() const override;
    py::object public_view() const override;
};

// One class per accessor kind, as Python shows each kind by its own class.
class PropertyGet : public PropertyMethod {
public:
    using PropertyMethod::PropertyMethod;
};
class PropertySet : public PropertyMethod {
public:
    using PropertyMethod::PropertyMethod;
};
class PropertyDel : public PropertyMethod {
public:
    using PropertyMethod::PropertyMethod;
};

// The accessor attribute of an accessor kind ("fget", "fset", "fdel"); empty for PropertyMethod.
std::string accessor_attribute(const Kind& accessor_kind);

// The accessor actions share what they replace: the property object on the live class.
class AccessorChange {
public:
    // The live property node's property object when the action was made.
    py::object saved_property;

protected:
    // The property that the live class holds now under the property's name.
    static py::object current_property(Container& live_property);
    // Binds a property on the live class under the property's name.
    static void install(Container& live_property, py::handle property);
    // The property the class holds now, with its accessor `attribute` replaced by `function`
    // (None removes it): of the same type and documentation.
    static py::object rebuilt(Container& live_property, const std::string& attribute,
                              py::handle function);
    // The property the class holds now, with the accessors it has and `doc` as documentation.
    static py::object redocumented(Container& live_property, py::handle doc);

private:
    static py::object made_like(Container& live_property, py::handle current, py::handle fget,
                                py::handle fset, py::handle fdel, py::handle doc);
};

// PropertyMethod.Add, and through Nested the Add of PropertySet and PropertyDel.
class PropertyMethodAdd : public MethodAdd, public AccessorChange {
public:
    using MethodAdd::MethodAdd;
    void post_init() override;
    void execute(py::list actions) override;
    void rollback() override;
    // The property with the new accessor function; NotImplementedError for a getter.
    py::object build_property(py::handle function) const;
};

// PropertyMethod.Delete, and the Delete of PropertySet and PropertyDel.
class PropertyMethodDelete : public ObjectDelete, public AccessorChange {
public:
    using ObjectDelete::ObjectDelete;
    void post_init() override;
    void execute(py::list actions) override;
    void rollback() override;
    py::object build_property() const;
};

// PropertyMethod.Rebind and .DeepUpdate (shown as Updates): the accessor made anew goes into a
// rebuilt property.
class PropertyMethodRebind : public ObjectUpdate, public AccessorChange {
public:
    using ObjectUpdate::ObjectUpdate;
    void post_init() override;
    void execute(py::list actions) override;
    void rollback() override;
};
using PropertyMethodDeepUpdate = Nested<PropertyMethodRebind, struct PropertyDeepUpdateTag>;

using PropertySetAdd = Nested<PropertyMethodAdd, struct PropertySetAddTag>;
using PropertySetDelete = Nested<PropertyMethodDelete, struct PropertySetDeleteTag>;
using PropertyDelAdd = Nested<PropertyMethodAdd, struct PropertyDelAddTag>;
using PropertyDelDelete = Nested<PropertyMethodDelete, struct PropertyDelDeleteTag>;

// Property.Add: the property made anew for the live class.
// Property.Update: the documentation given to the property itself (`property(get, set, None,
// "doc")`) changed, and the property on the live class is rebuilt with the new one.
class PropertyDocUpdate : public ObjectUpdate, public AccessorChange {
public:
    using ObjectUpdate::ObjectUpdate;
    void post_init() override;
    void execute(py::list actions) override;
    void rollback() override;
};

class PropertyAdd : public ObjectAdd {
public:
    using ObjectAdd::ObjectAdd;
    void execute(py::list actions) override;
};

Kind& property_kind();
Kind& property_method_kind();
Kind& property_get_kind();
Kind& property_set_kind();
Kind& property_del_kind();

}  // namespace tolcore::objects
