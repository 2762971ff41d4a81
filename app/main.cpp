// tolvarin-update: the window that finds the device and updates its camera
// database and voice data.
#include "app/update_app.h"

int main(int argc, char** argv) {
  tolvarin::UpdateApp app(argc, argv);
  return app.InitInstance();
}
