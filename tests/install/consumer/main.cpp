// Uses the installed module the way a host does: a "SOCKET" connection from
// the factory takes one request and sends one reply. The module's own client
// plays the engine, on a second thread. Run it in an empty folder: the port
// file and the process-ID file are made there while it runs.
#include <ZURQALNETCSEConnection/ZURQALNETConnectionFactory.h>
// The headers' folder is on the include path as well.
#include <ZURQALNETClientSocket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The engine's side: waits for the port file (Connect writes it, then waits
// for a client), sends "<ping/>" and returns the reply ("" on failure).
std::string AskOnce() {
  ZURQALNETClientSocket client("consumer.port");
  for (int attempt = 0; FAILED(client.OpenConnection()); ++attempt) {
    if (attempt == 1000) {  // 10 s: Connect would wait for ever
      std::puts("consumer: the engine never connected");
      std::_Exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  OZMUnicodeString reply;
  const bool ok = SUCCEEDED(client.Write("<ping/>")) && SUCCEEDED(client.Read(reply));
  client.CloseConnection();
  return ok ? reply.GetUTF8() : "";
}

}  // namespace

int main() {
  ZURQALNETConnectionFactory* factory = ZURQALNETConnectionFactory::GetConnectionFactory();
  ZURIQALNETConnection* connection = nullptr;
  if (factory == nullptr || FAILED(factory->CreateConnectionObject("SOCKET", connection))) {
    std::puts("consumer: no SOCKET connection from the factory");
    return 1;
  }
  const bool isSocket = std::strcmp(connection->IsA(), "ZURQALNETSocket") == 0;

  std::string reply;
  std::thread engine([&reply] { reply = AskOnce(); });
  connection->Initialize(0, 0);  // a port the system picks
  OZMUnicodeString request;
  HRESULT hr = connection->Connect("consumer.port", ".");
  if (SUCCEEDED(hr)) hr = connection->Read(request);
  if (SUCCEEDED(hr)) {
    OZMUnicodeString answer("<response>");
    answer += request;
    answer += "</response>";
    hr = connection->Write(answer);
  }
  engine.join();
  connection->Close();
  connection->Release();
  ZURQALNETConnectionFactory::DeleteConnectionFactory();

  const bool ok = isSocket && SUCCEEDED(hr) && reply == "<response><ping/></response>";
  std::printf("consumer: %s, request \"%s\", reply \"%s\"\n",
              isSocket ? "ZURQALNETSocket" : "wrong class", request.GetUTF8().c_str(),
              reply.c_str());
  return ok ? 0 : 1;
}
