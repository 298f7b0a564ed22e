// The window snapshot.
#include "Form1.h"

namespace plovantis {

void Form1::TakeSnapshot() {}

}  // namespace plovantis
