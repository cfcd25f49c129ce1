// Which feature folders plug into the frame. Each feature's index exports its set; the sets
// are merged here, and a place claimed twice stops the page at start instead of one feature
// silently replacing another.
import { mergeFeatures, type FeatureSet } from './core';
import { chatFeature, mediaFeature } from './chat';
import { orgFeature } from './org';
import { agentFeature } from './agent';

export const features: FeatureSet = mergeFeatures(
  chatFeature,
  mediaFeature,
  orgFeature,
  agentFeature,
);
