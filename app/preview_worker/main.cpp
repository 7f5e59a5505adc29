// The preview worker: reads files into previews for the window over the
// socket it was given, so that a decoder's fault ends this process only.
#include "app/preview/make.h"
#include "app/preview/worker.h"

int main() {
  return tarnel::app::preview::serve(tarnel::app::preview::kWorkerFd, tarnel::app::preview::make_marked,
                                     tarnel::app::preview::compare_sides);
}
