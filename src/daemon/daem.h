// Detaching from the terminal: the classic double fork. start() detaches and, in the detached
// process, calls run(); in the calling process it returns at once.
//
// The detached process works in "/", leads no session's terminal (setsid, then a second fork so
// it can never acquire one), creates files private to root (umask 077: the service runs as root
// and its files hold keys and job data; folders shared with other users get their rights set
// explicitly), and has /dev/null as its standard streams (a terminal that has gone away would
// otherwise end it with SIGHUP/SIGPIPE or EIO at its next write).
#pragma once

namespace dorvex {

class Daem {
 public:
  enum class Side { Caller, Service };

  virtual ~Daem() = default;

  // Detaches, then runs run() in the detached process. Returns Side::Caller in the calling
  // process (which then ends with status 0) and Side::Service in the detached process once run()
  // has returned. Throws Error when the first fork fails; the intermediate process exits with
  // status 1 when the second fork fails.
  Side start();

 protected:
  virtual void run() = 0;
  Side daem();
};

}  // namespace dorvex
