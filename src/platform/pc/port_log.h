// The port log file (BPROM_PORT_LOG): every port access and interrupt-flag change appended
// as one line. Writes are buffered and made by a thread of their own: the buffer goes to the
// file every 200 ms, at once after every sim line (a fault, a fuse blown), and at exit.
#pragma once
#include <string>

bool port_log_open(const std::string& path, std::string& error);   // appends; starts logging
void port_log_flush();   // what is buffered to the file now (before the process stops)
void port_log_close();   // flushes and stops logging
