//===-- ZURQALNETConnectionFactory.cpp - Connections by type name ----------===//
//
// The factory unit: the factory singleton and its three trace channels (it
// writes to "ZURQALNETDetails"). Its channels are the first static objects
// the module builds.
//
//===----------------------------------------------------------------------===//
#include "ZURQALNETConnectionFactory.h"

#include "OZMComponentRegistry.h"
#include "ZURQALNETClientTrace.h"
#include "ZURQALNETUnitOrder.h"

namespace {

ZURQALNET_UNIT_TRACE_CHANNELS(ZURQALNET_FACTORY_UNIT_PRIORITY);

}  // namespace

ZURQALNETConnectionFactory* ZURQALNETConnectionFactory::_pQALNETConnectionFactory = nullptr;

ZURQALNETConnectionFactory::ZURQALNETConnectionFactory() = default;

ZURQALNETConnectionFactory::~ZURQALNETConnectionFactory() = default;

ZURQALNETConnectionFactory* ZURQALNETConnectionFactory::GetConnectionFactory() {
  if (_pQALNETConnectionFactory == nullptr) {
    // Null without memory; if the constructor throws, the memory goes back
    // through the class's operator delete and the member stays null.
    _pQALNETConnectionFactory = new ZURQALNETConnectionFactory();
  }
  return _pQALNETConnectionFactory;
}

void ZURQALNETConnectionFactory::DeleteConnectionFactory() {
  if (_pQALNETConnectionFactory != nullptr) {
    delete _pQALNETConnectionFactory;
    _pQALNETConnectionFactory = nullptr;
  }
}

HRESULT ZURQALNETConnectionFactory::CreateConnectionObject(const OZMUnicodeString& type,
                                                           ZURIQALNETConnection*& connection) {
  ZURQALNETClientTraceStep step(&tr_ZURQALNETDetails,
                                "ZURQALNETConnectionFactory::CreateConnectionObject");
  if (type.IsEmpty()) return E_INVALIDARG;

  connection = nullptr;
  const OZMUnicodeString className(type.Compare(OZMUnicodeString("SOCKET")) == 2 ? "ZURQALNETSocket"
                                                                                 : "ZURQALNETPipe");
  void* object = nullptr;
  HRESULT result = OZMInstantiateComponent(className, IID_ZURIQALNETConnection, &object);
  if (FAILED(result) || object == nullptr) {
    step.Trace() << " Failed in OZMInstantiateComponent for Command Handler : " << className
                 << "\n";
    result = E_FAIL;
  }
  connection = static_cast<ZURIQALNETConnection*>(object);
  step.Trace() << ZURQALNETClientTrace_returns << static_cast<long>(result)
               << ZURQALNETClientTrace_nl;
  return result;
}
