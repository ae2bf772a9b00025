// How the page writes sizes, times and speeds. A conversion shorter than a millisecond is below
// what a worker's clock can tell apart, so it is given no speed; other speeds take the unit
// that keeps three figures, so a short document reads "640 kB/s", never "0 MB/s".

const units = ['bytes/s', 'kB/s', 'MB/s', 'GB/s'];

/** The size of a document: bytes up to 100,000, megabytes above. */
export function amountText(size) {
  return size < 1e5 ? `${size.toLocaleString('en')} ${size === 1 ? 'byte' : 'bytes'}` : `${(size / 1e6).toFixed(2)} MB`;
}

/** How long a conversion took. */
export function timeText(seconds) {
  if (seconds < 0.001) return 'under 1 ms';
  if (seconds < 1) return `${(seconds * 1000).toFixed(1)} ms`;
  return `${seconds.toFixed(seconds < 10 ? 2 : 1)} s`;
}

/** The speed of size bytes in seconds, or null when the time is too short to give one. */
export function speedText(size, seconds) {
  if (!(seconds >= 0.001)) return null;
  let speed = size / seconds;
  let unit = 0;
  while (speed >= 999.5 && unit < units.length - 1) {
    speed /= 1000;
    unit += 1;
  }
  const figures = speed >= 100 ? speed.toFixed(0) : speed >= 10 ? speed.toFixed(1) : speed.toFixed(2);
  return `${figures} ${units[unit]}`;
}

/** The timing line of a result: "12,345 bytes in 2.1 ms, 5.88 MB/s (simd)". */
export function timingText(size, seconds, variant) {
  const speed = speedText(size, seconds);
  return `${amountText(size)} in ${timeText(seconds)}${speed ? `, ${speed}` : ', too short to give a speed'} (${variant})`;
}
