export interface BidiTextProps {
  children: string;
  as?: 'span' | 'p' | 'div';
}

// Plain text of unknown direction (a message in Arabic inside a Chinese page): isolated so it
// neither takes nor gives direction, line breaks kept by the sheet, never parsed as markup.
export function BidiText({ children, as = 'span' }: BidiTextProps) {
  if (as === 'span') {
    return (
      <bdi className="rp-bidi" dir="auto">
        {children}
      </bdi>
    );
  }
  const Tag = as;
  return (
    <Tag className="rp-bidi" dir="auto">
      {children}
    </Tag>
  );
}
