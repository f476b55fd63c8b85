// "The answer that arrived last wins" would let a slow old answer overwrite a newer one; pages
// instead keep the answer of the request they made last.

/** Wraps requests so that only the most recently started one ever settles. */
export function latest() {
  let generation = 0;
  return <T>(request: Promise<T>): Promise<T> => {
    const mine = ++generation;
    return new Promise<T>((resolve, reject) => {
      request.then(
        (value) => mine === generation && resolve(value),
        (error) => mine === generation && reject(error)
      );
    });
  };
}
