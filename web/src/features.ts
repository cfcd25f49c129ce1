// Which feature folders plug into the frame, and where. Each feature adds its entries here
// from its own index file; the frame never imports a feature folder itself.
import type { FeatureSet } from './core';
import { chatFeature } from './chat';

export const features: FeatureSet = {
  ...chatFeature,
};
