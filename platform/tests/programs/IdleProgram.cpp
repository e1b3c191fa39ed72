// Waits until killed, whatever its name: a copy stands for an app or an interpreter ("java") in the tests.
#include <unistd.h>

int main() {
  for (;;) ::pause();
}
