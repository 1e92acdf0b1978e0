#pragma once

class QWidget;

namespace tavimora {

class AppModel;
struct WindowServices;

// The bar for importing a video link that the library page places under its header, in every state.
QWidget* makeLinkBar(AppModel& model, WindowServices& services, QWidget* parent);

}
