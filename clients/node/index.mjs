import focustap from './index.js';

export const { start, defaultBinary, FocustapError, KEYS } = focustap;
export default focustap;
