// Host images loaded by name: built-in registrations first, then lib<name>.so in the module folder.
#include <dlfcn.h>

#include <cctype>
#include <cstring>
#include <set>

#include "host/host.h"

namespace vekhost {
namespace {
struct HostImage {
  std::string name;
  void *dl = nullptr;
  ImageEntry entry = nullptr;
};
std::map<std::string, ImageEntry> &registry() {
  static std::map<std::string, ImageEntry> r;
  return r;
}
// Images still loaded when the host ends are released then.
std::set<HostImage *> &loaded_images() {
  static std::set<HostImage *> s;
  return s;
}
void release_images() {
  for (HostImage *img : loaded_images()) {
    if (img->dl) dlclose(img->dl);
    delete img;
  }
  loaded_images().clear();
}
std::string &g_module_dir() {
  static std::string d;
  return d;
}
}  // namespace

void register_image(const std::string &name, ImageEntry entry) {
  if (entry == nullptr) registry().erase(name);
  else registry()[name] = entry;
}
void set_module_dir(const std::string &dir) { g_module_dir() = dir; }
std::string module_dir() {
  if (!g_module_dir().empty()) return g_module_dir();
  const char *env = std::getenv("VEK_MODULE_DIR");
  return env ? env : ".";
}

}  // namespace vekhost

using namespace vekhost;

int host_wiloadv(const char *name8, uint32_t, int, int, void *, void **image) {
  std::string name(name8, strnlen(name8, 8));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  std::string lower;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return -1;
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  auto *img = new HostImage();
  img->name = name;
  auto it = registry().find(name);
  if (it != registry().end()) {
    img->entry = it->second;
  } else {
    std::string path = module_dir() + "/lib" + lower + ".so";
    // Images stay resident once loaded (the libraries they use keep global state of their own).
    img->dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (img->dl == nullptr) {
      write_line(Channel::Log, "ERROR: The image " + name + " could not be loaded from " + path + ".");
      delete img;
      return -2;
    }
    img->entry = reinterpret_cast<ImageEntry>(dlsym(img->dl, "vek_image_entry"));
    if (img->entry == nullptr) {
      dlclose(img->dl);
      delete img;
      return -3;
    }
  }
  if (loaded_images().empty()) add_shutdown_hook(&release_images);
  loaded_images().insert(img);
  *image = img;
  return 0;
}

int host_viidb2g(void *image, void **entry) {
  if (image == nullptr) return -1;
  *entry = reinterpret_cast<void *>(static_cast<HostImage *>(image)->entry);
  return 0;
}

int host_widelet(void *image) {
  auto *img = static_cast<HostImage *>(image);
  if (img == nullptr || loaded_images().erase(img) == 0) return -1;
  if (img->dl) dlclose(img->dl);
  delete img;
  return 0;
}
