// Keeps the application library non-empty until its first objects land.
namespace tavimora {
const char* applicationName() { return "Tavimora"; }
}
