// Waits until it is killed, whatever its name and arguments: a copy of it stands for an app or an
// interpreter ("java", "python3.11") in the tests that start real processes.
#include <unistd.h>

int main() {
  for (;;) ::pause();
}
