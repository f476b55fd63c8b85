export const PRIVATE_KEYWORD_TIP =
  "Check this to ensure this keyword won't be sent to Orrely's public keyword popularity database";
