// Gets a socket connection from the installed module's factory.
#include <cstdio>
#include <cstring>

#include "ZURQALNETConnectionFactory.h"

int main() {
  ZURIQALNETConnection* connection = nullptr;
  ZURQALNETConnectionFactory* factory = ZURQALNETConnectionFactory::GetConnectionFactory();
  if (factory == nullptr || FAILED(factory->CreateConnectionObject("SOCKET", connection))) return 1;
  const bool isSocket = std::strcmp(connection->IsA(), "ZURQALNETSocket") == 0;
  connection->Release();
  ZURQALNETConnectionFactory::DeleteConnectionFactory();
  std::puts(isSocket ? "consumer: got a ZURQALNETSocket" : "consumer: wrong class");
  return isSocket ? 0 : 1;
}
