#!/usr/bin/env node
// A minimal engine in Node's standard library, built like qalnet-client: it
// sends each line of its standard input as a request and prints each reply
// on its own line. It reads the port file by the rule of docs/protocol.md,
// refuses a connection to itself and a host of another user (Linux), and
// neither waits for a host nor reconnects: in the cases where an engine may
// choose, it ends with an error.
//
// usage: stdin-engine.js   (the port file of USERPROFILE, else HOME)
"use strict";
const fs = require("fs");
const net = require("net");
const path = require("path");

const REPLY_END = Buffer.from("</response>");

function fail(text) {
  process.stderr.write(`stdin-engine: ${text}\n`);
  process.exit(1);
}

// The port the port file names, or null: the first line, at most 9 bytes,
// read as "%d" reads a number.
function readPort(file) {
  let head;
  try {
    const fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
    try {
      if (!fs.fstatSync(fd).isFile()) return null;
      head = Buffer.alloc(10);
      head = head.subarray(0, fs.readSync(fd, head, 0, 10, null));
    } finally {
      fs.closeSync(fd);
    }
  } catch (error) {
    return null;
  }
  const newline = head.indexOf(0x0a);
  const line = head.subarray(0, newline < 0 ? 9 : Math.min(newline, 9)).toString("latin1");
  const number = /^[ \t\v\f\r]*([+-]?[0-9]+)/.exec(line);
  if (number === null) return null;
  if (number[0].length === 9 && head.length > 9 && head[9] >= 0x30 && head[9] <= 0x39) return null;
  const port = parseInt(number[1], 10);
  return port >= 1 && port <= 65535 ? port : null;
}

// 127.0.0.1:PORT as /proc/net/tcp writes it on a little-endian machine.
function loopbackHex(port) {
  return "0100007F:" + port.toString(16).toUpperCase().padStart(4, "0");
}

// Whether the socket listening at the host's end is another user's.
function heldByAnotherUser(socket, port) {
  let table;
  try {
    table = fs.readFileSync("/proc/net/tcp", "ascii");
  } catch (error) {
    return error.code !== "ENOENT";
  }
  const host = loopbackHex(port);
  const engine = loopbackHex(socket.localPort);
  let accepted = null;
  let listening = null;
  for (const line of table.split("\n").slice(1)) {
    const row = line.trim().split(/\s+/);
    if (row.length < 10 || row[1] !== host) continue;
    if (row[2] === engine) accepted = row;
    else if (row[3] === "0A") listening = row;
  }
  const row = accepted !== null && accepted[9] !== "0" ? accepted : listening;
  return row === null || Number(row[7]) !== process.geteuid();
}

const folder = process.env.USERPROFILE || process.env.HOME || fail("no folder for the port file");
const portFile = path.join(folder, "tarvex.port");
const port = readPort(portFile);
if (port === null) fail(`no port in ${portFile}`);
const requests = fs.readFileSync(0, "utf8").split(/\r?\n/).filter((line) => line !== "");

const socket = net.connect({host: "127.0.0.1", port: port, timeout: 10000});
socket.on("error", (error) => fail(`port ${port}: ${error.message}`));
socket.on("timeout", () => fail(`port ${port}: no reply within 10 s`));
socket.on("close", () => {
  if (requests.length > 0) fail("the host closed the connection");
});
let received = Buffer.alloc(0);
socket.on("connect", () => {
  if (socket.localPort === port) fail(`port ${port}: the connection reached itself`);
  if (heldByAnotherUser(socket, port)) fail(`port ${port} is another user's; nothing was sent`);
  if (requests.length === 0) socket.end();
  else socket.write(requests[0]);
});
socket.on("data", (piece) => {
  received = Buffer.concat([received, piece]);
  const end = received.indexOf(REPLY_END);
  if (end < 0) return;
  // The reply is what came up to and with its end tag, decoded whole.
  process.stdout.write(received.subarray(0, end + REPLY_END.length).toString("utf8") + "\n");
  received = received.subarray(end + REPLY_END.length);
  requests.shift();
  if (requests.length === 0) socket.end();
  else socket.write(requests[0]);
});
