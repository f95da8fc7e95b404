// Entry of the kit bundle: defines the global constructor ZyEngine.
import { ZyEngine } from './engine.js';

globalThis.ZyEngine = ZyEngine;
