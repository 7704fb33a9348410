/*
 * Registers the console and bridge types with Qt's meta-type system, so that queued calls between
 * the widget thread and the console thread can carry them.
 */
#include "metatypes.h"

#include "console/consoletypes.h"

void registerMetaTypes() {
    qRegisterMetaType<tdi::UInt32>("tdi::UInt32");
    qRegisterMetaType<tdi::UInt16>("tdi::UInt16");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<std::vector<std::string>>("std::vector<std::string>");
    qRegisterMetaType<StringMap>("StringMap");
    // The same map is also registered under its spelled-out name, so a signature written that way
    // resolves to the same type.
    qRegisterMetaType<StringMap>("std::map<std::string,std::vector<std::string>>");
    QMetaType::registerConverter<StringMap, QtMetaTypePrivate::QAssociativeIterableImpl>(
        QtMetaTypePrivate::QAssociativeIterableConvertFunctor<StringMap>());
    qRegisterMetaType<ModuleBasePtr>("ModuleBasePtr");
    qRegisterMetaType<EBoardStatus>("EBoardStatus");
    qRegisterMetaType<EPortStatus>("EPortStatus");
}
