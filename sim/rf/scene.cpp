/*
 * Keeps, per port, the carriers present and the frequency last tuned, and works out which carrier
 * a receiver there picks up. A frequency stored with set_tuned is read back by received, which
 * then searches that port's carriers through at. One mutex guards all the maps, and carriers are
 * handed out as copies.
 */
#include "rf/scene.h"

#include <cstdlib>

namespace zt_sim::rf {

int Scene::add(unsigned port, const Carrier& c) {
  std::lock_guard<std::mutex> lock(mu_);
  const int id = next_id_++;
  carriers_[port][id] = c;
  return id;
}

void Scene::set(unsigned port, int id, const Carrier& c) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& port_carriers = carriers_[port];
  // A removed or unknown id is ignored, so a late update cannot bring a carrier back.
  if (port_carriers.count(id) != 0) port_carriers[id] = c;
}

void Scene::remove(unsigned port, int id) {
  std::lock_guard<std::mutex> lock(mu_);
  carriers_[port].erase(id);
}

void Scene::clear(unsigned port) {
  std::lock_guard<std::mutex> lock(mu_);
  carriers_.erase(port);
}

std::vector<Carrier> Scene::carriers(unsigned port) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Carrier> out;
  const auto it = carriers_.find(port);
  if (it != carriers_.end())
    for (const auto& [id, c] : it->second) out.push_back(c);
  return out;
}

std::optional<Carrier> Scene::at(unsigned port, uint32_t tuned_hz, uint32_t capture_hz) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = carriers_.find(port);
  if (it == carriers_.end()) return std::nullopt;
  std::optional<Carrier> best;
  int64_t best_distance = 0;
  for (const auto& [id, c] : it->second) {
    const int64_t centre = int64_t{c.frequency_hz} + c.offset_hz;
    const int64_t distance = std::llabs(centre - int64_t{tuned_hz});
    if (distance > capture_hz) continue;
    // Strictly less, so of two carriers equally far away the one with the lower id, visited first,
    // wins.
    if (!best || distance < best_distance) {
      best = c;
      best_distance = distance;
    }
  }
  return best;
}

void Scene::set_tuned(unsigned port, uint32_t hz) {
  std::lock_guard<std::mutex> lock(mu_);
  tuned_[port] = hz;
}

std::optional<uint32_t> Scene::tuned(unsigned port) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = tuned_.find(port);
  if (it == tuned_.end()) return std::nullopt;
  return it->second;
}

std::optional<Carrier> Scene::received(unsigned port, uint32_t capture_hz) const {
  // No lock is held here: tuned and at each take the non-recursive mutex themselves.
  const auto f = tuned(port);
  if (!f) return std::nullopt;
  return at(port, *f, capture_hz);
}

}  // namespace zt_sim::rf
