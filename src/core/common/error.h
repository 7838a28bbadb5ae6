#pragma once

#include <stdexcept>
#include <string>

namespace pelworth {

// Every failure inside the program is one of these; the message is one line that a user can read.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class PayloadError : public Error {
  public:
    using Error::Error;
};

class ConnectionError : public Error {
  public:
    using Error::Error;
};

// A port text that is not a number: the attempt fails before anything is tried.
class PortError : public ConnectionError {
  public:
    using ConnectionError::ConnectionError;
};

class RequestError : public Error {
  public:
    using Error::Error;
};

class LogError : public Error {
  public:
    using Error::Error;
};

// A setting that cannot be used: a file that cannot be read, a key that does not match.
class ConfigError : public Error {
  public:
    using Error::Error;
};

}  // namespace pelworth
